#include "vorbel_init.h"
