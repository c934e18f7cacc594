-- Bends every sounding note up and down around its pitch.
freq = 4
cents = 20

function OnStart()
    info.description = "This example machine will create an auto-vibrato effect"
    info.link = "https://velmora.example/tonewire/machines"
    Knob("Cents", "cents", 0, 200, 1)
    Knob("Speed", "freq", 0, 10, 0.1)
end

function OnFrame(notes)
    for _, note in ipairs(notes) do
        -- in semitones
        Bend(note.channel, math.sin(2 * math.pi * freq * note.duration / 1000) * cents / 100)
    end
end
