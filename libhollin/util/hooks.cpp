#include "libhollin/util/hooks.h"

// All null: every operation is the real one.
struct hooks hooks_active = {};
