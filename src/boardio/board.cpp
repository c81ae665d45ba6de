// Library frame: the static driver objects, in their construction order.
#include "norvane.h"

char brd_rev = '-';

// One unit, so they are constructed in this order at load and destroyed in
// the reverse order at unload; each destructor closes its device.
IOExpanderPCF8574 ledDriver_revA;
TLC59108 ledDriver;
AD7788 thermocoupleADC;
ADC124S021 input420;
AD5420DaisyChain Output420Driver;
