// The sub-option names of -l, -r, -n, -o and -t, index 0 first and ended by a
// null entry, with what each needs. The program and its fuzz target both use
// these, so what is fuzzed is what is shipped.
#pragma once

#include "suboption.h"

namespace names {

// -l
enum { LED_SYS, LED_H2, LED_H2O, LED_PER, LED_CYC };
inline const char *const kClientLed[] = {"sys", "h2", "h2o", "per", "cyc", nullptr};
inline const bool kClientLedNeeds[] = {true, true, true, true, true};

// -r and -n
inline const char *const kRelay[] = {"rel0", "rel1", "rel2", nullptr};
inline const char *const kOnBrdLed[] = {"led0", "led1", "led2", nullptr};
inline const bool kOnOffNeeds[] = {true, true, true};

// -o
enum { OUT_CUR, OUT_CUR1, OUT_CUR2, OUT_RST, OUT_CLR, OUT_OUT1, OUT_OUT2, OUT_MOD1, OUT_MOD2 };
inline const char *const kOut420[] = {"cur", "cur1", "cur2", "rst", "clr", "out1", "out2", "mod1", "mod2", nullptr};
inline const bool kOut420Needs[] = {true, true, true, false, false, true, true, true, true};

// -t
enum { TLC_GET, TLC_REG, TLC_SET, TLC_FLG, TLC_CLRFLAG, TLC_H2O, TLC_H2, TLC_RST };
inline const char *const kTlc[] = {"get", "reg", "set", "flg", "clrflag", "h2o", "h2", "rst", nullptr};
inline const bool kTlcNeeds[] = {false, true, true, false, false, true, true, false};

inline const SubOptionTable kClientLedTable{kClientLed, kClientLedNeeds};
inline const SubOptionTable kRelayTable{kRelay, kOnOffNeeds};
inline const SubOptionTable kOnBrdLedTable{kOnBrdLed, kOnOffNeeds};
inline const SubOptionTable kOut420Table{kOut420, kOut420Needs};
inline const SubOptionTable kTlcTable{kTlc, kTlcNeeds};

}  // namespace names
