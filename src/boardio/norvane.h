/* libNorvane: the carrier board's peripherals behind one flat API.
 *
 * Every function returning int returns 0 on success, else an errno-style
 * code: 2 a device node cannot be opened, 5 a device refused its set-up,
 * 6 a short sysfs write, 7 an I2C block or PWM channel too large, 9 an
 * identifier or value out of range, 16 a device locked by another process
 * (or thread) for 2 s, 19 an I2C driver that is not open, any other value
 * the errno of the failed call. Operations of several steps
 * return the bitwise OR of their steps' codes (non-zero exactly when a step
 * failed). Diagnostics of the library go to standard output.
 *
 * Compiles as C and C++; the driver classes are C++ only.
 */
#ifndef NORVANE_H
#define NORVANE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- GPIO lines ---------------------------------------------------------- */

/* Index into gpioBoardNumber. */
typedef enum gpioID_t {
  GPIO_ONBRD_LED0 = 0,
  GPIO_ONBRD_LED1 = 1,
  GPIO_ONBRD_LED2 = 2,
  GPIO_SYS_LED_YELLOW = 3,
  GPIO_RELAY0 = 4,
  GPIO_RELAY1 = 5,
  GPIO_RELAY2 = 6,
  GPIO_HEATER = 7,
  GPIO_FAN = 8,
  GPIO_OUT420_CLEAR = 9,
  GPIO_SPARE_IN = 10
} gpioID_t;

typedef enum gpioState_t { GPIO_LOW = 1, GPIO_HIGH = 2 } gpioState_t;

typedef enum gpioDirection_t { GPIO_DIR_OUT = 1, GPIO_DIR_IN = 2 } gpioDirection_t;

/* sysfs numbers of the lines as decimal strings, indexed by gpioID_t. */
extern const char *gpioBoardNumber[11];

/* ---- Status LEDs ---------------------------------------------------------- */

typedef enum clientLedID_t {
  CLIENT_LED_SYSTEM = 1,
  CLIENT_LED_H2O = 2,
  CLIENT_LED_H2 = 3
} clientLedID_t;

/* One byte wherever it is stored. */
#ifdef __cplusplus
enum clientLedState_t : uint8_t {
#else
typedef uint8_t clientLedState_t;
enum {
#endif
  LED_OFF = 0,
  LED_GREEN = 1,
  LED_YELLOW = 2,
  LED_RED = 3,
  LED_BLUE = 4,
  LED_GREEN_BLINK = 5,
  LED_YELLOW_BLINK = 6,
  LED_RED_BLINK = 7,
  LED_BLUE_BLINK = 8,
  LED_NOT_SUPPORTED = 9
};

/* Printable names of the LED states, indexed by state. */
extern const char *clientLedEnumStr[10];

/* Board revision: '-' until initHardware found the LED controller, then
 * 'A' (PCF8574 at 0x20) or 'B' (TLC59108 at 0x40). */
extern char brd_rev;

/* Revision-A LED image, active high (written inverted to the expander). */
extern uint8_t ledState_g;

/* ---- Board bring-up --------------------------------------------------------- */

/* Exports and directs the GPIO lines, detects the board revision, writes
 * /tmp/brdrev and opens the LED controller and both ADCs; OR of failures. */
int initHardware(void);
/* Closes the ADCs and the LED controller of the detected revision. */
void freeHardware(void);

/* ---- Discrete outputs -------------------------------------------------------- */

int setRelayState(int relay, bool on);
int getRelayState(int relay, bool *on);
int setOnBrdLedState(int led, bool on);
int getOnBrdLedState(int led, bool *on);
int setHeaterState(bool on);
int getHeaterState(bool *on);
int setFanState(bool on);
int getFanState(bool *on);

/* ---- Status LED API ------------------------------------------------------------ */

int setLEDState(clientLedID_t led, clientLedState_t state);
/* Note the order: system, hydrogen, moisture. */
int getLEDState(clientLedState_t *system, clientLedState_t *hydrogen, clientLedState_t *moisture);
int setLEDBlnkPeriod(float seconds);
int setLEDDutyCycle(float percent);
int writeTCLRGBH2Color(uint8_t red, uint8_t green, uint8_t blue);
int writeTCLRGBH2OColor(uint8_t red, uint8_t green, uint8_t blue);
int resetTLC(void);
int writeTLCRegister(uint8_t reg, uint8_t value);
/* Prints a dump of all LED-controller registers. */
int readTLCRegister(void);
int readTLCErrorFlags(uint8_t *flags);
int clearTLCErrorFlags(void);

/* ---- Analog inputs ---------------------------------------------------------------- */

/* One thermocouple conversion, degrees Celsius. */
int getOilTemperature(float *temperature);
/* The three 4-20 mA inputs in mA. */
int get420Input(float *in0, float *in1, float *in2);

/* ---- Current outputs (outputs 1 and 2; modes 1 4-20 mA, 2 0-20 mA, 3 0-24 mA) ---- */

int output420_open(void);
void output420_close(void);
int output420_reset(void);
int output420_clear(void);
int output420_setMode(int output, int mode);
int output420_getMode(unsigned char *mode1, unsigned char *mode2);
int output420_getStatus(unsigned char *status1, unsigned char *status2);
int output420_set(int output, float current);
int output420_setAll(float current1, float current2);
int output420_getAll(float *current1, float *current2);
int output420_setOuputEnable(int output, int enable);
int output420_getOuputEnable(unsigned char *enable1, unsigned char *enable2);

#ifdef __cplusplus
} /* extern "C" */

/* ---- Driver classes (C++) ----------------------------------------------------------- */

/* sysfs GPIO; stateless, every operation opens and closes its file. */
class GPIOKontron {
public:
  virtual ~GPIOKontron();
  static int init();
  static void free();
  static int setDirection(gpioID_t id, gpioDirection_t dir);
  static int getDirection(gpioID_t id, gpioDirection_t &dir);
  static int setValue(gpioID_t id, gpioState_t state);
  static int getValue(gpioID_t id, gpioState_t &state);
};

/* PCF8574 8-bit I/O expander on an i2c-dev bus. */
class IOExpanderPCF8574 {
public:
  virtual ~IOExpanderPCF8574();
  int open(const char *path);
  void close();
  int writeIO(uint8_t value);
  int readIO(uint8_t &value);

  int fd = -1;
  uint8_t address;
};

typedef uint8_t pwmReg[8];

/* TLC59108 8-channel LED driver on an i2c-dev bus. */
class TLC59108 {
public:
  virtual ~TLC59108();
  int open(const char *path);
  void close();
  int reset();
  int writeControlRegister(uint8_t reg, uint8_t value);
  int writeControlRegisterArray(uint8_t reg, uint8_t *data, uint8_t len);
  int readControlRegister(uint8_t reg, uint8_t &value);
  int readControlRegisterArray(uint8_t reg, uint8_t *data, uint8_t len);
  int setLedOut(uint16_t value);
  int setLedOut(uint8_t channel, uint8_t mode);
  int getLedOut(uint16_t &value);
  int getAllPWM(pwmReg &reg);
  int setPWMOutput(uint8_t channel, uint8_t value);
  int readErrorFlags(uint8_t &flags);
  int dumpControlRegister();

  int fd = -1;
  uint8_t address = 0xFF;
};

/* AD7788 16-bit sigma-delta ADC (thermocouple) on spidev. */
class AD7788 {
public:
  virtual ~AD7788();
  int open(const char *path);
  void close();
  int setSingleConversionMode(uint8_t ch);
  int readMode(uint8_t ch, uint8_t &mode);
  int readStatus(uint8_t ch, uint8_t &status);
  int checkEndOfConv(uint8_t ch, bool &done);
  int readData(uint8_t ch, uint16_t &value);

  int fd = -1;
  uint8_t mode = 3;
  uint8_t bitsPerWord = 8;
  uint32_t speedHz = 4000000;
};

/* ADC124S021 12-bit 4-channel ADC (4-20 mA inputs) on spidev. */
class ADC124S021 {
public:
  virtual ~ADC124S021();
  int open(const char *path);
  void close();
  int readChannel(uint16_t &value, uint8_t ch);

  int fd = -1;
  uint32_t mode = 0;
  uint8_t bitsPerWord = 8;
  uint32_t speedHz = 2000000;
};

/* Two AD5420 current-output DACs in a daisy chain on spidev. In each pair
 * of arguments the first belongs to output 1, the second to output 2. */
class AD5420DaisyChain {
public:
  virtual ~AD5420DaisyChain();
  int open(const char *path);
  void close();
  int writeData(bool write1, uint16_t code1, bool write2, uint16_t code2);
  int writeControl(bool write1, uint16_t control1, bool write2, uint16_t control2);
  int writeReset(bool reset1, bool reset2);
  int readData(uint16_t &code1, uint16_t &code2);
  int readControl(uint16_t &control1, uint16_t &control2);
  int readStatus(uint8_t &status1, uint8_t &status2);

  int fd = -1;
  uint32_t mode = 0;
  uint8_t bitsPerWord = 8;
  uint32_t speedHz = 1000000;
};

/* LED image from a port value read back from the expander. */
uint8_t fixLedState(uint8_t port);
/* Output code for a current in mA: 0xFFFE bad output, 0xFFFF full scale or
 * failed control read-back. */
uint16_t convert_Iout2Adc(int output, float current);
/* Current in mA for a code: -1001.0 bad output, -1000.0 failed read-back. */
float convert_Adc2Iout(int output, uint16_t code);

extern IOExpanderPCF8574 ledDriver_revA;
extern TLC59108 ledDriver;
extern AD7788 thermocoupleADC;
extern ADC124S021 input420;
extern AD5420DaisyChain Output420Driver;

#endif /* __cplusplus */

#endif /* NORVANE_H */
