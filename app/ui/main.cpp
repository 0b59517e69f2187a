// The program's entry point: the application object lives in shell/ui. Before the toolkit
// copies the arguments, a password given on the command line is blanked in the process's
// own argument vector, so /proc/<pid>/cmdline never shows it; it is not used either.
#include <wx/app.h>

#include "core/user_rights.h"
#include "shell/ui/dialhome_app.h"

wxIMPLEMENT_APP_NO_MAIN(dh::CDialhomeApp);

int main(int argc, char** argv) {
  dh::ScrubCommandLinePasswords(argv, argc);
  return wxEntry(argc, argv);
}
