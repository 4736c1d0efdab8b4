// The blend at an opacity below 100%: the result byte moves from the photo's byte toward the
// transparent blend's by the given share, in whole numbers. At 100% it is the blend's byte
// exactly, at 0% the photo's; a black logo byte leaves the photo's byte as it is at every opacity.
#ifndef TAVLOK_OVERLAY_OPACITY_H
#define TAVLOK_OVERLAY_OPACITY_H

#include <cstdint>

// Fills `table` (256 x 256 bytes, photo byte a under logo byte b at b * 256 + a) with the blend
// at `hundredths` hundredths of a percent (0 to 10000): with t the transparent blend's byte
// (blend_table.h) and d = t - a, the result is a + floor(d * hundredths / 10000 + 1/2), the share
// of the step rounded half up (d is -1 in the few pairs where the blend lowers a 255).
void make_opacity_table(std::int32_t hundredths, unsigned char* table);

#endif
