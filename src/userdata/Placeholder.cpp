// Filled as the user-data services arrive.
