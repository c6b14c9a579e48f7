// Placeholder until the run driver lands.
