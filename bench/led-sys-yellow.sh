#!/bin/sh
# System LED yellow on a revision-B board: red and green channels in PWM mode,
# yellow line low, PWM0 = 255, PWM1 = 100.
i2ctransfer -y 3 w3@0x40 0x8c 0x0a 0x00
echo 0 > /sys/class/gpio/gpio67/value
i2ctransfer -y 3 w2@0x40 0x02 0xff
i2ctransfer -y 3 w2@0x40 0x03 0x64
