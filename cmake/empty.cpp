// Placeholder so a module folder builds before its first source lands.
