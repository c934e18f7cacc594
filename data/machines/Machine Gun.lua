-- Fires held notes again and again at a tempo, each shot quieter.
bpm = 720
decay = 1.0

local fired = {}

function OnStart()
    info.description = "This example machine will fire notes at a specified tempo and velocity decay"
    info.link = "https://velmora.example/tonewire/machines"
    Knob("BPM", "bpm", 10, 1000, 10)
    Knob("Decay", "decay", 0.5, 1.0, 0.01)
end

function OnFrame(notes)
    local period = 60000 / bpm
    for _, note in ipairs(notes) do
        local shots = math.floor(note.duration / period)
        local key = note.channel * 128 + note.pitch
        if note.duration > period and (fired[key] or 0) < shots then
            fired[key] = shots
            local velocity = math.max(1, math.floor(note.velocity * decay ^ shots))
            Note(1, note.pitch, 0)
            Note(1, note.pitch, velocity)
        end
    end
end

function OnNote(channel, pitch, velocity)
    fired[channel * 128 + pitch] = 0
    Note(1, pitch, velocity)
end
