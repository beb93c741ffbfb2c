// The sound layer over SDL2_mixer.
