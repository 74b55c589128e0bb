// The shared state a front end holds, for test programs that link the
// modules without one.
#include "common.h"

char *Buffer;
char Filename[FILENAME_SIZE];
char SerialDevice[SERIAL_DEVICE_SIZE];
bool Batch_Mode;
bool Verbose_Flag;
