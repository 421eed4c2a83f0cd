#include "vor.h"
