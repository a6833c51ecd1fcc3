// The Windows program: builds the real services, runs the setup and ends the
// process with the run's exit code.
//
// The Windows safeguards and the tests that guard them. [Windows] marks those
// that only a run on Windows shows (Wine behaves otherwise there): keep them
// although every test under Wine passes without them.
// - System32 the only DLL search, first act below: SystemLibraryTest.*, the
//   end-to-end row good_release_beside_planted_dlls.
// - winhttp.dll and comctl32.dll loaded at run time, nothing imported but
//   KnownDLLs: windows_executable_check (and its _refuses tests),
//   WinHttpLibraryTest.StaysLoadedWhileAnythingMadeThroughItLives,
//   ProgressWindowLibraryTest.CommonControlsAreLoadedWhileTheWindowLives.
// - [Windows] kWinHttpDependencies loaded from System32 before WinHTTP: the
//   test above checks where each listed DLL came from, but a DLL dropped from
//   the list passes every test under Wine (bcrypt.dll dropped: the
//   planted-DLL row still passes).
// - [Windows] a reparse point under a staging folder name refused
//   (hold_folder): Wine follows a link and reports no reparse point; there
//   the last-name check refuses it (row
//   staging_folder_a_link_retargeted_after_the_hold).
// - Every folder of the staging path held without delete sharing:
//   Win32Staging.FoldersOfTheHeldFileCannotBeMovedAway, rows
//   staging_folder_moved_away_after_the_hold and
//   temporary_folder_moved_away_after_the_hold.
// - The staging folder's identity compared once the folders above are held:
//   Win32Staging.AFolderMovedAwayBeforeTheFoldersAboveAreHeldIsRefused
//   ([Windows] refuses the move itself; the test says which happened).
// - The setup file held for reading only, checked by its identity and read
//   back: Win32Staging.HeldFileCanBeReadButNotChangedRenamedOrRemoved,
//   Win32Staging.HoldTellsTheWrittenFileFromAnotherInItsPlace,
//   ShellLauncher.AFileSwappedAroundTheStartIsNeverStarted.
// - The path the shell gets read from the held handle, its last name
//   compared ignoring case: Win32Staging.ReusesAnOldFileThatCannotBeRemoved,
//   Win32Staging.WritesTheSetupIntoTheStagingFolder (short names).
// - '%' and direction controls kept out of the file name: row
//   version_with_a_shell_variable_beside_a_program_of_the_expanded_name,
//   Staging.SetupFileNameReplacesWhatCannotStandInAFileName.
// - NUL and direction controls shown as U+FFFD in the label and the notices:
//   ProgressWindowTest.ShowsTextAndClampedPosition,
//   ProgressWindowTextTest.DirectionControlsAreShownAsReplacementCharacters.
#include <windows.h>

#include <memory>

#include "common/win32/system_library.hpp"
#include "http/win32/winhttp_transport.hpp"
#include "setup/build_settings.hpp"
#include "setup/setup_sequence.hpp"
#include "setup/win32/shell_launcher.hpp"
#include "setup/win32/win32_process_end.hpp"
#include "setup/win32/win32_staging.hpp"
#include "ui/win32/progress_window.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL. Where Windows refuses, every DLL the
  // program loads itself is still taken from System32 by its own flag.
  (void)zefora::search_dlls_in_system32_only();
  zefora::Win32ProcessEnd process;
  const std::unique_ptr<zefora::UserInterface> ui = zefora::make_win32_user_interface(process);
  const std::unique_ptr<zefora::HttpsTransport> transport = zefora::make_winhttp_transport();
  const std::unique_ptr<zefora::StagingFileSystem> files = zefora::make_win32_staging();
  const std::unique_ptr<zefora::SetupLauncher> launcher = zefora::make_shell_launcher();
  const int exit_code =
      zefora::run_setup_sequence(zefora::SetupPlatform{*ui, *transport, *files, *launcher, process},
                                 zefora::built_in_settings());
  process.end_process(exit_code);
}
