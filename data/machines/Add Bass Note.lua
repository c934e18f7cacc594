-- Doubles every note an octave lower, quieter.
velocity_multiplier = 0.5

function OnStart()
    info.description = "This example machine will add a note one octave lower for any played note."
    info.link = "https://velmora.example/tonewire/machines"
    Knob("Bass Velocity", "velocity_multiplier", 0, 2, 0.01)
end

function OnNote(channel, pitch, velocity)
    Note(1, pitch, velocity)
    if pitch >= 12 then
        local bass = velocity
        if velocity > 0 then
            bass = math.max(1, math.min(127, math.floor(velocity * velocity_multiplier + 0.5)))
        end
        Note(1, pitch - 12, bass)
    end
end
