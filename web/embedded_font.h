// The 8x16 font built into the page (made from the console-data font at build time).
#pragma once
#include "console/font.h"

namespace console {
const Font& EmbeddedFont();
}
