// The program's entry point: the application object lives in shell/ui.
#include "shell/ui/dialhome_app.h"

wxIMPLEMENT_APP(dh::CDialhomeApp);
