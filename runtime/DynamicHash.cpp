/*
 * Supplies the bucket counts that the hash map climbs one index at a time; the last, 1610612741,
 * still fits a signed LONG.
 */
#include "runtime/DynamicHash.h"

namespace toviSystem {

extern const LONG g_size[kSizeCount] = {
    3,        7,        11,       23,        47,        97,        193,       383,       769,        1531,
    3067,     6143,     12281,    24571,     49157,     98299,     196613,    393209,    786433,     1572869,
    3145721,  6291449,  12582917, 25165813,  50331653,  100663291, 201326611, 402653189, 805306357,  1610612741,
};

}  // namespace toviSystem
