# cmake -DNM=<nm> -DLIBRARY=<libsodium.a> -P ZeforaSodiumSymbolCheck.cmake
# Fails when the library still refers to RtlGenRandom by its export name.
execute_process(COMMAND "${NM}" "${LIBRARY}" RESULT_VARIABLE _result
  OUTPUT_VARIABLE _symbols ERROR_VARIABLE _error)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed (${_result}): ${_error}")
endif()
if(_symbols MATCHES "(^|\n)[ ]+U SystemFunction036\n")
  message(FATAL_ERROR "${LIBRARY} still refers to SystemFunction036")
endif()
