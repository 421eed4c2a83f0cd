// Everything of the model core in one include, for the boundary's entry
// points and the native tests.
#ifndef VORBEL_VOR_H
#define VORBEL_VOR_H

#include "boundary/boundary.h"
#include "cm/cm.h"
#include "driver/degenerate.h"
#include "driver/driver.h"
#include "estep/estep.h"
#include "kernels/bessel.h"
#include "kernels/mat.h"
#include "kernels/precision.h"
#include "kernels/special.h"
#include "model/data.h"
#include "model/host.h"
#include "model/model.h"

#endif
