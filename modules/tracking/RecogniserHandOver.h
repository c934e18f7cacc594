#pragma once

// The guitar trackers' recogniser hand-over (HandOver.h describes the
// protocol).

#include "modules/tracking/HandOver.h"
#include "recognition/RecognitionProcessor.h"

using RecogniserHandOver = HandOver<RecognitionProcessor>;
