#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void ReleaseFreeMemory() { (void)malloc_trim(0); }  // whether anything was given back changes nothing

}  // namespace platform
