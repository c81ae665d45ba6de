// Board bring-up steps that the API repeats after the chips lost their
// set-up (internal to the library).
#pragma once

// Writes the LED controller's set-up of this board to ledDriver, in
// bring-up order, and sets ledState_g as bring-up does: the OR of the
// writes' codes.
int setUpLedDriver();
