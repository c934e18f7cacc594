-- Scales as semitones from the root up to the octave, and the note names.
NoteNames = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }

ScaleNames = {
    "Major", "Minor", "Harmonic Minor", "Melodic Minor", "Dorian", "Locrian",
    "Diminished", "Augmented", "Spanish", "Flamenco", "Mixolydian", "Lydian",
    "Lydian Minor", "Lydian Augmented", "Lydian Dominant", "Blues", "Chromatic",
}

Scales = {
    { 0, 2, 4, 5, 7, 9, 11, 12 },
    { 0, 2, 3, 5, 7, 8, 10, 12 },
    { 0, 2, 3, 5, 7, 8, 11, 12 },
    { 0, 2, 3, 5, 7, 9, 11, 12 },
    { 0, 2, 3, 5, 7, 9, 10, 12 },
    { 0, 1, 3, 5, 6, 8, 10, 12 },
    { 0, 2, 3, 5, 6, 8, 9, 11, 12 },
    { 0, 3, 4, 7, 8, 11, 12 },
    { 0, 1, 4, 5, 7, 8, 10, 12 },
    { 0, 1, 3, 4, 5, 7, 8, 10, 12 },
    { 0, 2, 4, 5, 7, 9, 10, 12 },
    { 0, 2, 4, 6, 7, 9, 11, 12 },
    { 0, 2, 4, 6, 7, 8, 10, 12 },
    { 0, 2, 4, 6, 8, 9, 11, 12 },
    { 0, 2, 4, 6, 7, 9, 10, 12 },
    { 0, 3, 5, 6, 7, 10, 12 },
    { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 },
}
