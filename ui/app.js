// Page controller.
