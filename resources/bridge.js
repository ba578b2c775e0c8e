// The desktop bridge; written by its own change.
