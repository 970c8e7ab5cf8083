/*
 * The one record, file name and file the forms share.
 */
#include "app/record.h"

apprecord app;
Str255 filename;
Text f;
