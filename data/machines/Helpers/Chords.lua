-- Chord intervals in semitones above the root, and lookups by index
-- (1 is the root itself).
ChordNames = { "Major", "Minor", "Diminished" }

Chords = {
    { 0, 4, 7 },
    { 0, 3, 7 },
    { 0, 3, 6 },
}

function MajorChordPitchOfNote(root, index)
    return root + Chords[1][index]
end

function MinorChordPitchOfNote(root, index)
    return root + Chords[2][index]
end

function DiminishedChordPitchOfNote(root, index)
    return root + Chords[3][index]
end
