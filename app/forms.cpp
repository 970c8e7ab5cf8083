#include "app/items.h"

// The forms come with their pages; until then the items only return.
void coder() {}
void hq() {}
void ZeroForms() {}
