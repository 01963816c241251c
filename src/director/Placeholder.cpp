// Filled as the project director arrives.
