// standin_journal.cpp: STAND-IN for the journal's data file handle, which
// whole-file reads record configuration files into; 0 while no journal is
// open. Replaced by the real journal.
#include "brcommon.h"

fileHandle_t com_journalDataFile;
