// Placeholder until the run loop lands.
