-- Every note at one velocity.
velocity = 1

function OnStart()
    info.description = "Fix any note into a solid velocity"
    info.link = "https://velmora.example/tonewire/machines"
    Knob("Velocity", "velocity", 1, 127, 1)
end

function OnNote(channel, pitch, note_velocity)
    if note_velocity > 0 then
        Note(channel, pitch, velocity)
    else
        Note(channel, pitch, 0)
    end
end
