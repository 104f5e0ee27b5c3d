// The program's entry point: the toolkit creates the one CImageTransferApp and runs it.
#include "app/CImageTransferApp.h"

wxIMPLEMENT_APP(CImageTransferApp);
