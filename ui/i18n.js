// Page translations.
