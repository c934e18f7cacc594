-- Follows palm muting with a control change: muted notes are dull ones.
cc = 7
amount = 1.0
inverse = 1

function OnStart()
    info.description = "This example machine will send out control change events to respond to palm mutes."
    info.link = "https://velmora.example/tonewire/machines"
    Text("Brightness of the notes as a control change")
    Knob("CC", "cc", 0, 127, 1)
    Knob("Amount", "amount", 0, 4, 0.01)
    List("Inverse", "inverse", { "No", "Yes" })
end

function OnFrame(notes)
    for _, note in ipairs(notes) do
        local value
        if inverse >= 1.5 then
            value = 127 * math.max(0, 1 - note.brightness * amount)
        else
            value = 127 * math.min(1, note.brightness * amount)
        end
        Control(note.channel, cc, math.floor(value))
    end
end
