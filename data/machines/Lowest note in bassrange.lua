-- Plays only the lowest note below a limit: a bass line from chords.
Highest = 100

local lowest = nil

function OnStart()
    info.description = "Autobass - play lowest note only"
    info.link = "https://velmora.example/tonewire/machines"
    Knob("Highest", "Highest", 38, 100, 1)
end

function OnNote(channel, pitch, velocity)
    if pitch > Highest then
        return
    end
    if velocity > 0 then
        if lowest == nil or pitch < lowest then
            if lowest ~= nil then
                Note(channel, lowest, 0)
            end
            lowest = pitch
            Note(channel, pitch, velocity)
        end
    elseif pitch == lowest then
        Note(channel, pitch, 0)
        lowest = nil
    end
end
