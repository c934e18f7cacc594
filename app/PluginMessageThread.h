#pragma once

// The framework's message thread of a plug-in on Linux (LV2 and VST3, while
// no editor lets the host drive the events) is a loop that handles what is
// pending and then sleeps for one millisecond: a thousand wake-ups a second
// for a thread that mostly has nothing to do. In a host whose audio thread
// is not real-time (a JACK server run without real-time scheduling) each of
// them competes with that thread for a processor; on a virtual machine each
// also costs a trip through the hypervisor's timer, so that the polling
// took more processor time than the plug-in's signal processing.
//
// The loop's sleep is the only thing that wakes it without cause: messages
// are delivered after it, whenever it next looks. Letting that sleep end up
// to kPluginMessageThreadSlackMs later (the thread's timer slack) makes it
// wake about a tenth as often; a message then waits at most that long,
// well inside the controller's own 100 ms tick. Nothing else changes: the
// standalone application's message thread (the main thread) and a host's
// own threads are left alone.
//
// Threads: the message thread; once per thread is enough, later calls on
// the same thread return at once.

inline constexpr int kPluginMessageThreadSlackMs = 10;

// When the calling thread is the framework's plug-in message thread, sets
// its timer slack to kPluginMessageThreadSlackMs.
void RelaxPluginMessageThread();
