// Library frame: the static driver objects, in their construction order.
#include "norvane.h"

char brd_rev = '-';

AD7788 thermocoupleADC;
ADC124S021 input420;
AD5420DaisyChain Output420Driver;
