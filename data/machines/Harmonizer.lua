-- Turns single notes into the chord of their degree in a major key.
Include("Helpers/Scales.lua")
Include("Helpers/Chords.lua")

major_key = 1

local chord_of_degree = { "major", "minor", "minor", "major", "major", "minor", "diminished" }

function OnStart()
    info.description = "This example machine will create chord harmonies from single notes in a given major key"
    info.link = "https://velmora.example/tonewire/machines"
    List("Key", "major_key", NoteNames)
end

local function Degree(pitch)
    local step = (pitch - (major_key - 1)) % 12
    for degree, semitones in ipairs(Scales[1]) do
        if semitones == step then
            return degree
        end
    end
    return nil
end

function OnNote(channel, pitch, velocity)
    Note(channel, pitch, velocity)
    local degree = Degree(pitch)
    if degree == nil or degree > 7 then
        return
    end
    local kind = chord_of_degree[degree]
    for index = 2, 3 do
        local tone
        if kind == "major" then
            tone = MajorChordPitchOfNote(pitch, index)
        elseif kind == "minor" then
            tone = MinorChordPitchOfNote(pitch, index)
        else
            tone = DiminishedChordPitchOfNote(pitch, index)
        end
        if tone <= 127 then
            Note(channel, tone, velocity)
        end
    end
end
