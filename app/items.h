// What the menu items run, and the state they keep for the whole run.
#pragma once

// { The information page }
void WhatIs();
// { The coder application }
void coder();
// { The board application }
void hq();

// The forms' variables as they are when the program starts.
void ZeroForms();
