// Every text that Norvane prints, in one place. Formats stay macros so that
// printf checks them against their arguments.
#pragma once

// ---- Driver -------------------------------------------------------------------
#define MSG_HW_INIT "Hardware can't be initialized correctly: %s (%d)\n"
// Passed to report(), which hands its format on as a parameter: keep %s for the strerror text
// first and %d for the code second.
#define MSG_HEATER_SET "Error while writing new state to heater: %s (%d)\n"
#define MSG_FAN_SET "Error while writing new state to fan: %s (%d)\n"
// Printed at most once per run, since flushOutput() remembers that it was said. It cannot go to
// standard output, which is the stream that failed.
#define MSG_STDOUT_WRITE "Can't write to standard output: %s (%d)\n" /* standard error */

// 40 entries, each with its line break; entry 7 brings its own.
#define USAGE_TEXT                                                                               \
  "Usage: Norvane -l [sys,h2o,h2] -o [cur,cur1,cur2] -r [rel0,rel1,rel2] -h [0,1] -f [0,1]...\n" \
  "\t-l [sys,h2o,h2,per,cyc] Set client LED state\n"                                            \
  "\t\tsys Set system LED state\n\t\t\t[o:off, y:yellow, r:red, g:green, c?:blink]\n"            \
  "\t\th2o Set moisture LED state.\n\t\t\t[o:off, y:yellow, r:red, g:green, b:blue, c?:blink]\n" \
  "\t\th2 Set hydrogen LED state\n\t\t\t[o:off, y:yellow, r:red, g:green, b:blue, c?:blink]\n"   \
  "\t\tper Set period for blink (0.042s to 10.67s)\n"                                            \
  "\t\tcyc Set duty cycle in % (0(OFF) to 99.,6%)\n"                                             \
  "\t\tEx: Set system yellow and moisture red: test -lsys=y,h2o=r\n"                             \
  "\t-o [cur,cur1,cur2] Set current in milliamps for 4-20ma output.\n"                          \
  "\t\tcur Set a current for all 4-20ma output. (ma)\n"                                          \
  "\t\tcur1 Set a current for 4-20ma output #1. (ma)\n"                                          \
  "\t\tcur2 Set a current for 4-20ma output #2. (ma)\n"                                          \
  "\t\trst Set a current for 4-20ma output #2. (ma)\n"                                           \
  "\t\tclr Clear both output\n"                                                                  \
  "\t\trst Reset both device\n"                                                                  \
  "\t\tout1 Set output 1 state. [on,off]\n"                                                      \
  "\t\tout2 Set output 2 state. [on,off]\n"                                                      \
  "\t\tmod1 Set output 1 mode. [420:4-20ma, 020:0-20ma, 024:0-24ma]\n"                          \
  "\t\tmod2 Set output 2 mode. [420:4-20ma, 020:0-20ma, 024:0-24ma]\n"                          \
  "\t\tEx: Set current at 10ma on output #1 and 16ma on output #2: test -ocur1=10,cur2=16\n"    \
  "\t-n [led0,led1,led2] Set on board LED state.\n"                                              \
  "\t\tledx Set the state of the LED. <off>, <on>\n"                                             \
  "\t\tEx: Set led 2 on: test -rled1=on\n"                                                       \
  "\t-r [rel0,rel1,rel2] Set relay state. <rel0> for relay 0\n"                                  \
  "\t\trelx Set the state of the relay. <off> for inactive and <on> for active\n"                \
  "\t\tEx: Set relay 1 active: test -rrel1=on\n"                                                 \
  "\t-h [off,on] Set heater state\n"                                                             \
  "\t-f [off,on] Set fan state\n"                                                                \
  "\t-s [/dev/ttymxc?] Set port in 485 mode\n"                                                   \
  "\t-b [/dev/ttymxc?] Start loopback\n"                                                         \
  "\t-i Get all device information\n"                                                            \
  "\t-w Kick the watchdog until the process is killed\n"                                         \
  "\t-t [get,reg,set,cflg,h2o,h2] Set or get TCL register\n"                                     \
  "\t\tget Print all register to console\n"                                                      \
  "\t\treg Set register for command [set]\n"                                                     \
  "\t\tset Value to put into register set by [reg]\n"                                            \
  "\t\tcflg Clear error flags\n"                                                                 \
  "\t\th2o Set RBG color to moisture (0:0:0)\n"                                                  \
  "\t\th2 Set RBG color to hydrogen (0:0:0)\n"                                                   \
  "\t-m Read 1000 4-20 input values and return statistics\n"

// ---- Sub-option lists ---------------------------------------------------------
#define MSG_NO_MATCH "No match found for token: /%s/\n" /* standard error */
// The name comes from the parser's table, and the list stops after this line.
#define MSG_MISSING_VALUE "Missing value for suboption '%s'\n"
// The slashes show where the value begins and ends: -lsys= prints 'sys': // for its empty value.
#define MSG_BAD_VALUE "Invalid value for suboption '%s': /%s/\n"
// Shared by the three LEDs and by per and cyc, so the line does not tell which sub-option failed.
#define MSG_LED_WRITE "Error while writing to DEL controller: %s (%d)\n"
// Written with fputs, so it takes no arguments and a percent sign in it would print as it stands.
#define MSG_VALUE_NOT_SUPPORTED "Value not supported\n" /* standard error */
// Needs the report() overload with a number: %d for the relay must come before %s and %d. The
// number is the sub-option index, so rel2 prints 2.
#define MSG_RELAY_WRITE "Error while writing new state to relay %d: %s (%d)\n"
#define MSG_ONBRD_LED_WRITE "Error while writing new state to on-board LED %d: %s (%d)\n"
// The last line of a -o run that cannot open the device, as the program then exits. The -i report
// has its own text for this and goes on.
#define MSG_OUT420_OPEN "Can't open 4-20ma output device: %s (%d)\n"
// The three current-output errors have no line break.
#define MSG_OUT420_CURRENT "Error while setting current: %s (%d)"
#define MSG_OUT420_STATE "Error while setting output state: %s (%d)"
// Only for a code from the library; a mode word that is not known gets MSG_NO_MATCH instead.
#define MSG_OUT420_MODE "Error while setting mode: %s (%d)"

// ---- Device report --------------------------------------------------------------
#define MSG_REPORT_LED_HEAD "LED information\n"
// Stands in for all three LED lines, because one call reads the three states together.
#define MSG_REPORT_LED_FAIL "Can't read LED state: %s (%d)\n"
// The order is system, hydrogen, moisture, as in the getLEDState() call. All three are %s, so the
// compiler would not notice a swap.
#define MSG_REPORT_LEDS "System LED=%s\nHydrogen LED=%s\nMoisture LED=%s\n"
#define MSG_REPORT_GENERAL_HEAD "\nGeneral\n"
#define MSG_REPORT_RELAY "Relay%d=%s\n"
// Begins like MSG_REPORT_RELAY, so each relay has its one line whether or not the read worked.
#define MSG_REPORT_RELAY_FAIL "Relay%d=Error reading state: %s (%d)\n"
#define MSG_REPORT_HEATER "Heater=%s\n"
#define MSG_REPORT_HEATER_FAIL "Heater=Error reading state: %s (%d)\n"
#define MSG_REPORT_FAN "Fan=%s\n"
#define MSG_REPORT_FAN_FAIL "Fan=Error reading state: %s (%d)\n"
#define MSG_REPORT_OIL "Oil temperature=%0.2f\n"
#define MSG_REPORT_OIL_FAIL "Oil temperature=Error reading state: %s (%d)\n"
// Three decimals show the full resolution of the zone file, which counts thousandths: 45123 prints
// as 45.123.
#define MSG_REPORT_BOARD "Board temperature=%.3f\n"
#define MSG_REPORT_BOARD_FAIL "Board temperature=Error reading state: %s (%d)\n"
#define MSG_REPORT_OUT_HEAD "\n4-20ma output\n"
// Has no place for the error code; the caller counts the failure separately with noteFailure().
#define MSG_REPORT_OUT_OPEN_FAIL "Can't open device\n"
// %-6.3f fills to six columns on the right: 12.5 prints as 12.500, and 4 as 4.000 with one blank
// before "ma".
#define MSG_REPORT_CURRENT "Current #1=%-6.3fma  \t\t\tCurrent #2=%-6.3fma\n"
#define MSG_REPORT_CURRENT_FAIL "Current #1=Error reading state: %s (%d)\n"
// Only the first name is padded, to eight columns, so that the second column starts at the same
// place for "on" and "off".
#define MSG_REPORT_CONTROL "Control #1=%-8s\t\t\tControl #2=%s\n"
#define MSG_REPORT_CONTROL_FAIL "Error while reading control: %s (%d)\n"
#define MSG_REPORT_MODE "Mode #1   =%-8s\t\t\tMode #2   =%s\n"
#define MSG_REPORT_STATUS_FAIL "Error while reading status: %s (%d)\n"
// Has no line break because printStatus() adds the names of the set bits and then ends the line.
// Status 5 sets bits 0 and 2 and prints "(Over temperature) (Iout fault)"; status 0 leaves nothing
// after the "=".
#define MSG_REPORT_STATUS1 "Status #1="
#define MSG_REPORT_STATUS2 "Status #2="
#define MSG_REPORT_IN_HEAD "\n4-20ma input\n"
#define MSG_REPORT_IN_FAIL "Can't read 4-20ma input: %s (%d)\n"
// Inputs are numbered from 0 to 2 here, whereas the outputs above are #1 and #2.
#define MSG_REPORT_IN "Input current #%d=%0.2f\n"

// ---- Input statistics -------------------------------------------------------------
#define MSG_STAT_INPUT "input%d:\n"
// The value from the last pass of the sampling loop, not an average.
#define MSG_STAT_CUR "\tcur=%f\n"
#define MSG_STAT_MEAN "\tmoy=%f\n"
// Receives the deviation around the mean: the root of the mean square less the squared mean.
// Samples split evenly between 1 and 3 have mean 2 and mean square 5, which gives 1.
#define MSG_STAT_RMS "\trms=%f\n"
// The deviation as a percentage of the mean, so 1 around a mean of 2 prints 50. The doubled
// percent sign prints as one.
#define MSG_STAT_RMS_PCT "\trms(%%)=%f\n"
// The 1000 is plain text and must be changed together with kSamples. The error shown is that of
// the last failed read.
#define MSG_STAT_FAILED "Input read failed %d of 1000 times: %s (%d)\n"

// ---- Serial, watchdog and LED-register tools --------------------------------------
#define MSG_SERIAL_OPEN "Can't open serial port (%s): %s (%d)\n"
// Takes the path alone, with no strerror text or code, unlike the open error above.
#define MSG_SERIAL_NOT_TTY "Can't use serial port (%s): not a terminal\n"
#define MSG_SERIAL_CONFIG "Can't configure serial port: %s (%d)\n"
#define MSG_SERIAL_HANGUP "Serial port (%s) hung up\n"
#define MSG_SERIAL_READ "Can't read serial port (%s): %s (%d)\n"
#define MSG_SERIAL_WRITE "Can't write to serial port (%s): %s (%d)\n"
// The arguments are the path, the bytes taken and then the bytes offered; both counts are int.
#define MSG_SERIAL_SHORT "Serial port (%s) took %d of %d bytes\n"
#define MSG_WATCHDOG_OPEN "Can't kick the watchdog, it may already be in used\n"
#define MSG_WATCHDOG_WRITE "Can't kick the watchdog: %s (%d)\n"
#define MSG_WATCHDOG_BACK "Watchdog kicked again\n"
#define MSG_TLC_READ "Error while reading TCL controller: %s (%d)\n"
// Same wording as MSG_LED_WRITE but a separate macro, so a change to one does not reach the other.
#define MSG_TLC_WRITE "Error while writing to DEL controller: %s (%d)\n"
// Both numbers print as at least two upper-case hexadecimal digits: register 5 and value 171 give
// [05] and [AB].
#define MSG_TLC_SET "Set register [%02X] to [%02X]\n"
#define MSG_TLC_FLAGS "TLC Error flags: %02X\n"
// The two dashes take the place of the two hexadecimal digits, so the line keeps its length.
#define MSG_TLC_FLAGS_UNREAD "TLC Error flags: --\n"
