-- Two control streams: loudness and brightness of the sounding notes.
loudness_amount = 1.0
loudness_inverse = 1
brightness_amount = 1.0
brightness_inverse = 1

local function Stream(level, amount, inverse)
    if inverse >= 1.5 then
        return math.floor(127 * math.max(0, 1 - level * amount))
    end
    return math.floor(127 * math.min(1, level * amount))
end

function OnStart()
    info.description = "This example machine will send out control change streams to respond to brightness and loudness dynamics."
    info.link = "https://velmora.example/tonewire/machines"
    Text("Loudness to CC 7")
    Knob("Amount", "loudness_amount", 0, 4, 0.01)
    List("Inverse", "loudness_inverse", { "No", "Yes" })
    Text("Brightness to CC 1")
    Knob("Amount", "brightness_amount", 0, 4, 0.01)
    List("Inverse", "brightness_inverse", { "No", "Yes" })
end

function OnFrame(notes)
    for _, note in ipairs(notes) do
        Control(note.channel, 7, Stream(note.loudness, loudness_amount, loudness_inverse))
        Control(note.channel, 1, Stream(note.brightness, brightness_amount, brightness_inverse))
    end
end
