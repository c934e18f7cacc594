-- Lets through only the notes of one scale.
Include("Helpers/Scales.lua")

scale = 1
root = 1

function OnStart()
    info.description = "This example machine will filter out any note not in a given scale"
    info.link = "https://velmora.example/tonewire/machines"
    List("Root", "root", NoteNames)
    List("Scale", "scale", ScaleNames)
end

local function InScale(pitch)
    local step = (pitch - (root - 1)) % 12
    for _, semitones in ipairs(Scales[scale]) do
        if semitones % 12 == step then
            return true
        end
    end
    return false
end

function OnNote(channel, pitch, velocity)
    if InScale(pitch) then
        Note(channel, pitch, velocity)
    end
end
