// Exported functions of the calculation engine library.
