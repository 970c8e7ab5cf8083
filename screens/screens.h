// The seven stored screens and the routines that put them on the display.
#pragma once

void display_1st();
void display_whatis();
void display_coder();
void display_distro();
void display_end_coder();
void display_end_hq();
void display_end();
