#include "lib/morvexenc/morvexenc_hooks.h"

// All null: every operation is the real one.
struct morvexenc_hooks morvexenc_hooks_active = {};
