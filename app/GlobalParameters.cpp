#include "app/GlobalParameters.h"

GlobalParameters::GlobalParameters(bool bass) : noiseGateDefault(bass ? 0.4f : 0.15f) {}
