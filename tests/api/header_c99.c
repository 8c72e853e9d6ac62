/* The public header compiles as C99 and its records have the documented layout. */
#include <stddef.h>

#include "quorelfxp.h"

_Static_assert(sizeof(SerializedFeatureVectors) == 16, "SerializedFeatureVectors is 16 bytes");
_Static_assert(offsetof(SerializedFeatureVectors, len) == 8, "len follows data");
_Static_assert(sizeof(Prediction) == 12, "Prediction is 12 bytes");
_Static_assert(offsetof(Prediction, architecture) == 0, "architecture at 0");
_Static_assert(offsetof(Prediction, level) == 4, "level at 4");
_Static_assert(offsetof(Prediction, score) == 8, "score at 8");

int main(void) {
    return zelt_fx_elf_version() == 5 && ZELT_SENSOR_LINUX_FX_MAX_BUFFER_LENGTH == 200000000u ? 0 : 1;
}
