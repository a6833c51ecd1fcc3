# Warnings are errors for the project's own code. -Wshadow and -Wconversion
# catch the mistakes that matter most in byte and size arithmetic.
function(zefora_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wimplicit-fallthrough -Werror)
endfunction()
