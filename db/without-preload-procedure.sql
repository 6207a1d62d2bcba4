/*
 * The second variant of the schema: a database without the optional procedure
 * DMA_PIO_F_$EMAIL_PRELOAD_UPD, on which the mail service brings the preload table up
 * to date with its own statement. Run it on a database made from schema.sql.
 */
SET AUTODDL ON;
DROP PROCEDURE DMA_PIO_F_$EMAIL_PRELOAD_UPD;
COMMIT;
