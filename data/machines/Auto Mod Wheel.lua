-- Sweeps a control change up and down for as long as a note sounds.
cc = 1
freq = 4
amount = 20

function OnStart()
    info.description = "This example machine will act as it was constantly moving the mod wheel on a MIDI controller for any given CC value"
    info.link = "https://velmora.example/tonewire/machines"
    Knob("CC", "cc", 0, 127, 1)
    Knob("Amount", "amount", 0, 100, 1)
    Knob("Speed", "freq", 0, 10, 0.1)
end

function OnFrame(notes)
    for _, note in ipairs(notes) do
        local value = 63 + 64 * math.sin(2 * math.pi * freq * note.duration / 1000) * amount / 100
        Control(note.channel, cc, math.floor(math.max(0, math.min(127, value))))
    end
end
