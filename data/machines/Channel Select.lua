-- Sends everything on one MIDI channel.
new_channel = 2

function OnStart()
    info.description = "Redirect all MIDI output to a given MIDI channel."
    info.link = "https://velmora.example/tonewire/machines"
    Knob("Channel", "new_channel", 1, 16, 1)
end

function OnNote(channel, pitch, velocity)
    Note(new_channel, pitch, velocity)
end

function OnBend(channel, value)
    Bend(new_channel, value)
end

function OnControl(channel, cc, value)
    Control(new_channel, cc, value)
end
