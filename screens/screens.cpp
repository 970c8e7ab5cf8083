/*
 * Puts stored screen images on the display, one routine per image, each replacing what was shown
 * before and keeping no state.
 */
#include "screens/screens.h"

#include "console/crt.h"
#include "screens/APPLY.h"
#include "screens/APPLY2.h"
#include "screens/APPLY3.h"
#include "screens/APPLY4.h"
#include "screens/APPLY5.h"
#include "screens/APPLY6.h"
#include "screens/APPLY7.h"

// Each one copies its 4000 bytes in one block over the visible page.
void display_1st() { Move(IMAGEDATA3, VideoMem(0), IMAGEDATA3_LENGTH); }
// The array numbers don't follow the order of the routines: this one takes IMAGEDATA6, while
// display_end takes IMAGEDATA8.
void display_whatis() { Move(IMAGEDATA6, VideoMem(0), IMAGEDATA6_LENGTH); }
void display_coder() { Move(IMAGEDATA, VideoMem(0), IMAGEDATA_LENGTH); }
void display_distro() { Move(IMAGEDATA2, VideoMem(0), IMAGEDATA2_LENGTH); }
void display_end_coder() { Move(IMAGEDATA4, VideoMem(0), IMAGEDATA4_LENGTH); }
void display_end_hq() { Move(IMAGEDATA9, VideoMem(0), IMAGEDATA9_LENGTH); }
void display_end() { Move(IMAGEDATA8, VideoMem(0), IMAGEDATA8_LENGTH); }
