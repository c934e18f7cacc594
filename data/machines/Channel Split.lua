-- Low notes to one channel, high notes to another.
lows_channel = 1
highs_channel = 2
split_pitch = 50

local channel_of_string = {}

local function Target(pitch)
    if pitch < split_pitch then
        return lows_channel
    end
    return highs_channel
end

function OnStart()
    info.description = "Redirect all MIDI output to a given MIDI channel. Play two instruments at once on low and high strings."
    info.link = "https://velmora.example/tonewire/machines"
    Knob("Split", "split_pitch", 40, 64, 1)
    Knob("Lows", "lows_channel", 1, 16, 1)
    Knob("Highs", "highs_channel", 1, 16, 1)
end

function OnNote(channel, pitch, velocity)
    local target = Target(pitch)
    channel_of_string[channel] = target
    Note(target, pitch, velocity)
end

function OnBend(channel, value)
    Bend(channel_of_string[channel] or lows_channel, value)
end

function OnAfterTouch(channel, value)
    AfterTouch(channel_of_string[channel] or lows_channel, value)
end
