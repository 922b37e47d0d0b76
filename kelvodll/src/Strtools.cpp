// Number and text tools shared by both libraries.
