// Empty translation unit: keeps the bridge library valid while it has no other source.
