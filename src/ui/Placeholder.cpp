// Filled as the windows arrive.
