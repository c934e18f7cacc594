#pragma once

// Base of a slot processor that hosts an external plug-in instance. The
// plug-in forwarding (programs, parameters, state, channel counts, Process,
// description, preparation) belongs to the hosting layer, which owns the
// instance; this level fixes the tag and that such a processor has an
// editor window of its own.

#include "engine/VSTHostProcessor.h"

class ExternalProcessor : public VSTHostProcessor
{
public:
    static constexpr int kTag = 2;

    ExternalProcessor() : VSTHostProcessor(kTag) {}
    ~ExternalProcessor() override = default;

    bool HasNativeEditor() override { return true; }
};
